#pragma once
// Converts every texture description ("texture.txt" files, the name
// compared without regard to case) under a folder into an engine texture
// file beside it, named as the description less its ".txt". Descriptions
// are read on the calling thread and compressed on worker threads side by
// side; each description is renamed to its conversion name
// ("….convert-tex.txt") while it is converted and always gets its own name
// back. Messages go to the results log in the order the files were found.
//
// Results: 2 every description was converted; 0 a folder could not be
// searched or some description failed.

#include "platform/zun/standard/FilePath.h"
#include "platform/zun/standard/PString.h"

class ResultsLog;

// contentSet: a location word the folder is relative to (empty: a plain folder).
int ConvertTexturesInPath(const Zun::PString& contentSet, const Zun::FilePath& folder, ResultsLog* log);
// The compresstexture entry.
int ConvertAssetTextures(const Zun::PString& contentSet, const Zun::FilePath& folder, ResultsLog* log);
bool PathEndsWithTextureTxt(const char* path);
