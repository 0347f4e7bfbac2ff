//
// KorvexGameObject.gs: the base of every scripted object of an asset.
//

include "asset.gs"
include "SecurityToken.gs"

// An object whose settings travel as a soup.
class PropertyObject isclass GameObject
{
  public Soup GetProperties(void)
  {
    return null;
  }

  public void SetProperties(Soup soup)
  {
  }
};

class KorvexGameObject isclass PropertyObject
{
  // Runs once the object is in the world, with its own asset.
  public void Init(Asset asset)
  {
  }

  // A token that grants the asset of the KUID the given rights.
  public native SecurityToken IssueSecurityToken(KUID owner, string[] rights);
  // A narrower copy of a token this object may pass on.
  public native SecurityToken IssueSecurityToken(SecurityToken token, KUID owner, string[] rights);
  public native SecurityToken MergeSecurityTokens(SecurityToken[] tokens);
  // Whether the issuer granted this object's asset the right in the token.
  public native bool Validate(SecurityToken token, KorvexGameObject issuer, string right);
  public native bool Validate(SecurityToken token, KUID issuer, string right);
};
