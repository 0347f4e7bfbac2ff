//
// SecurityToken.gs: a grant of named rights from one scripted object to the
// scripts of other assets. Tokens never change once made.
//

include "gs.gs"

class SecurityToken isclass GSObject
{
  // Whether the asset the token was issued for is locally modified.
  public native bool IsOwnerLocallyModified(void);
};
