#pragma once
// The native side of script objects: everything a script reference can lead
// to (arrays, strings, plain objects, game objects) carries a type word; a
// plain or game object is bound to at most one script instance and belongs
// to the context it was bound in.

#include <cstddef>
#include <cstdint>
#include <string>

namespace GSRuntime {

class GSClass;
class GSContext;
struct GSScriptInstance;
struct Slot;

// Reference type words.
inline constexpr uint32_t kReferenceArray = 1;
inline constexpr uint32_t kReferenceString = 2;
inline constexpr uint32_t kReferenceObject = 3;
inline constexpr uint32_t kReferenceGameObject = 4;

class GSObjectReference {
 public:
  explicit GSObjectReference(uint32_t type);
  virtual ~GSObjectReference();
  GSObjectReference(const GSObjectReference&) = delete;
  GSObjectReference& operator=(const GSObjectReference&) = delete;
  uint32_t ReferenceType() const { return m_type; }

 protected:
  uint32_t m_type;
};

class GSObject : public GSObjectReference {
 public:
  GSObject() : GSObjectReference(kReferenceObject) {}
  // A bound instance that nobody else holds goes with the object; one that
  // scripts still hold lives on without an owner.
  ~GSObject() override;

  // Start of the bound instance's member data; null when unbound.
  virtual Slot* GetScriptInstance() const;
  // With a class: binds a new instance made in the context (false when
  // already bound or the instance cannot be made). With null: unbinds and
  // returns false.
  virtual bool BindScriptInstance(const GSClass* cls, GSContext* context);

  GSContext* ScriptContext() const { return m_context; }
  void SetScriptContext(GSContext* context) { m_context = context; }
  // The script instance bound to this object (null when none).
  GSScriptInstance* ScriptInstance() const { return m_instance; }
  void SetScriptInstance(GSScriptInstance* instance) { m_instance = instance; }

 private:
  GSContext* m_context = nullptr;
  GSScriptInstance* m_instance = nullptr;
};

// Native objects, strings and arrays alive in the process (for leak checks).
size_t LiveObjectReferences();

// Clears the instance's owner, drops the object's reference to it and
// leaves the object unbound.
void UnbindScriptInstance(GSObject& object);


// How the runtime resolves what a reference slot holds. The defaults are
// the runtime's own; a test may put its own in and restore the defaults by
// assigning GSReferenceResolvers().
GSObject* DefaultReferenceOwner(uint64_t reference);
bool DefaultReferenceString(uint64_t reference, std::string& text);
void DefaultReferenceRelease(uint64_t reference);

struct GSReferenceResolvers {
  // The native object that owns the instance a reference points into.
  GSObject* (*owner)(uint64_t reference) = DefaultReferenceOwner;
  // The text of a script string; false when the reference is no string.
  bool (*string)(uint64_t reference, std::string& text) = DefaultReferenceString;
  // Drops one counted reference.
  void (*release)(uint64_t reference) = DefaultReferenceRelease;
};
extern GSReferenceResolvers g_referenceResolvers;

}  // namespace GSRuntime
