//
// Menu.gs: a menu a script hands to the tool's interface.
//

include "gs.gs"

class Menu isclass GSObject
{
};
