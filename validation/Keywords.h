/*
 * Turns one macro list into a struct of ready-made string handles and into two parallel tables
 * that give access to the same words by index. The header expands the list into the members, and
 * Keywords.cpp expands it again into member pointers and into plain texts, so an entry has the
 * same index in all three. Code that knows its word calls GetKeywords and reads the member by
 * name, as the mesh checks do with kind. Code that goes through the whole vocabulary counts i from
 * 0 up to kCount and pairs At(i) with TextAt(i).
 */
#pragma once
// The words the validation library compares: tag names, type names, kinds and
// definition entries. Each is interned once, in the order of the list below,
// and code compares handles, never text. The table is made on first use (the
// first GetKeywords call), so no static initialiser depends on another, and it
// is never destroyed, so handles stay valid while the process exits.

#include <cstddef>

#include "platform/zun/standard/PString.h"

namespace DAVLib {

// X(member, text), in the order of creation.
#define DAV_KEYWORD_LIST(X) \
  X(semicolon, ";") \
  X(exclamation, "!") \
  X(quote, "\"") \
  X(dot, ".") \
  X(dotDot, "..") \
  X(dotPm, ".pm") \
  X(zero, "0") \
  X(one, "1") \
  X(zeroZero, "00") \
  X(ZX, "ZX") \
  X(era1800s, "1800s") \
  X(alias, "alias") \
  X(anim, "anim") \
  X(animKin, "anim.kin") \
  X(animation, "animation") \
  X(animationLoopSpeed, "animation-loop-speed") \
  X(assetFilename, "asset-filename") \
  X(arrayElement, "array-element") \
  X(attachment, "attachment") \
  X(attachedTrack, "attached-track") \
  X(att, "att") \
  X(attParent, "att-parent") \
  X(author, "author") \
  X(autoAnimation, "auto-animation") \
  X(autoCreate, "auto-create") \
  X(behavior, "behavior") \
  X(boolWord, "bool") \
  X(bogey, "bogey") \
  X(bogeyR, "bogey-r") \
  X(bogeys, "bogeys") \
  X(bridge, "bridge") \
  X(dotCache, ".cache") \
  X(camera, "camera") \
  X(cameradefault, "cameradefault") \
  X(cameralist, "cameralist") \
  X(castsShadows, "casts_shadows") \
  X(category, "category") \
  X(categoryEra, "category-era") \
  X(categoryRegion, "category-region") \
  X(categoryClass, "category-class") \
  X(chunkyTrack, "chunky-track") \
  X(chunkyMesh, "chunky_mesh") \
  X(collateMeshes, "collate-meshes") \
  X(combobox, "combobox") \
  X(intcombobox, "intcombobox") \
  X(compulsory, "compulsory") \
  X(contactEmail, "contact-email") \
  X(contactWebsite, "contact-website") \
  X(containerType0, "container-type0") \
  X(classlibrary, "classlibrary") \
  X(className, "class") \
  X(datatype, "datatype") \
  X(defaultWord, "default") \
  X(description, "description") \
  X(underDir, "__dir") \
  X(disabled, "disabled") \
  X(doublestring, "doublestring") \
  X(doubleTrack, "double-track") \
  X(drivercharacter, "drivercharacter") \
  X(extensions, "extensions") \
  X(underFilename, "__filename") \
  X(floatWord, "float") \
  X(floatlist, "floatlist") \
  X(fontsize, "fontsize") \
  X(groundtexture, "groundtexture") \
  X(gs, "gs") \
  X(effects, "effects") \
  X(effectAttachment, "effect-attachment") \
  X(effectCorona, "effect-corona") \
  X(element, "element") \
  X(elementType, "element-type") \
  X(empty, "") \
  X(email, "email") \
  X(filepath, "filepath") \
  X(filepathedit, "filepathedit") \
  X(fontcolor, "fontcolor") \
  X(filter, "filter") \
  X(height, "height") \
  X(icon, "icon") \
  X(iconTexture, "icon-texture") \
  X(image, "image") \
  X(initialCount, "initial-count") \
  X(inherit, "inherit") \
  X(intWord, "int") \
  X(interior, "interior") \
  X(isinputboxon, "isinputboxon") \
  X(kind, "kind") \
  X(kuid, "kuid") \
  X(kuidbrowser, "kuidbrowser") \
  X(korvexBuild, "korvex-build") \
  X(license, "license") \
  X(lights, "lights") \
  X(listbox, "listbox") \
  X(map, "map") \
  X(mesh, "mesh") \
  X(light, "light") \
  X(meshes, "meshes") \
  X(meshElement, "mesh-element") \
  X(meshReducingTrack, "mesh-reducing-track") \
  X(obsoleteTrack, "obsolete-track") \
  X(meshTable, "mesh-table") \
  X(min, "min") \
  X(max, "max") \
  X(size, "size") \
  X(mini, "mini") \
  X(mocrossing, "mocrossing") \
  X(mojunction, "mojunction") \
  X(mosignal, "mosignal") \
  X(mospeedboard, "mospeedboard") \
  X(mode0, "mode0") \
  X(mode1, "mode1") \
  X(name, "name") \
  X(night, "night") \
  X(nightMeshBase, "night-mesh-base") \
  X(numarray, "numarray") \
  X(obsoleteTable, "obsolete-table") \
  X(obsoleteTag, "obsolete-tag") \
  X(obsoleteVersion, "obsolete-version") \
  X(organisation, "organisation") \
  X(parent, "parent") \
  X(pantograph, "pantograph") \
  X(queues, "queues") \
  X(region, "region") \
  X(rem, "rem") \
  X(reversed, "reversed") \
  X(rgb, "rgb") \
  X(road, "road") \
  X(runningNumbers, "running-numbers") \
  X(meshAsset, "mesh-asset") \
  X(savingname, "savingname") \
  X(scenery, "scenery") \
  X(buildable, "buildable") \
  X(sceneryTrackside, "scenery-trackside") \
  X(script, "script") \
  X(scriptlibrary, "scriptlibrary") \
  X(shadow, "shadow") \
  X(smoke, "smoke") \
  X(sound, "sound") \
  X(soundscript, "soundscript") \
  X(source, "source") \
  X(stringWord, "string") \
  X(stringkuid, "stringkuid") \
  X(stringkuidbrowser, "stringkuidbrowser") \
  X(stringTable, "string-table") \
  X(subpossibilities, "subpossibilities") \
  X(tagarray, "tagarray") \
  X(thumbnail, "thumbnail") \
  X(thumbnails, "thumbnails") \
  X(topLevel, "top-level") \
  X(track, "track") \
  X(spline, "spline") \
  X(trackside, "trackside") \
  X(traincar, "traincar") \
  X(tunnel, "tunnel") \
  X(turntable, "turntable") \
  X(type, "type") \
  X(unique, "unique") \
  X(unitMesh, "unit_mesh") \
  X(useadjoiningtracktype, "useadjoiningtracktype") \
  X(username, "username") \
  X(validation, "validation") \
  X(value, "value") \
  X(vector2, "vector2") \
  X(vector3, "vector3") \
  X(vector4, "vector4") \
  X(vector5, "vector5") \
  X(vertices, "vertices") \
  X(width, "width") \
  X(website, "website") \
  X(texture, "texture")

// Member names must be unique C++ identifiers, so some differ from their text: className holds
// "class", boolWord holds "bool" and dotPm holds ".pm". Indices count from 0 in list order:
// semicolon is 0, exclamation 1 and quote 2, so At(2) returns the quote member. Inserting or
// moving an entry shifts the index of those after it, while access by name is unaffected. Neither
// At nor TextAt checks i, so the caller must keep it below kCount. TextAt and kCount are static
// and work without the table having been made.
struct Keywords {
// Each entry becomes a member with its own initialiser; X(kind, "kind") gives Zun::PString
// kind{"kind"};. The semicolon is part of the macro because the list puts nothing between its
// entries.
#define DAV_KEYWORD_MEMBER(member, text) Zun::PString member{text};
  // C++ initialises members in the order they are declared, whatever a constructor says, and this
  // is what makes the list order the order of creation. A member declared by hand above this line
  // would be made before the whole list and would be missing from At and TextAt.
  DAV_KEYWORD_LIST(DAV_KEYWORD_MEMBER)
#undef DAV_KEYWORD_MEMBER

  static const size_t kCount;
  // The i-th keyword in the order of creation; i below kCount.
  const Zun::PString& At(size_t i) const;
  // The text the i-th keyword was made from.
  static const char* TextAt(size_t i);
};

// Returns the same object on each call, so a caller may keep the reference. The table is a
// function-local static, so when several threads make the first call together, one builds it and
// the others wait until it is complete.
const Keywords& GetKeywords();

}  // namespace DAVLib
