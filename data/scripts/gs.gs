//
// gs.gs: the core script library. Every script that sends messages, runs
// threads or uses the string and number helpers includes it.
//

// The base of every native object a script can see.
class GSObject
{
  // The name of the object's script class.
  public native string GetGSClassName(void);
};

// An object of the world: it has a router id and a name, runs threads and
// exchanges messages with other game objects.
class GameObject isclass GSObject
{
  // Sends a message at once; a null destination broadcasts it.
  public native void SendMessage(GameObject dst, string major, string minor);
  public native void SendMessage(GameObject dst, string major, string minor, GSObject paramSoup);

  // Sends a message after a delay in seconds (0.0: after the current step).
  public native void PostMessage(GameObject dst, string major, string minor, float seconds);
  public native void PostMessage(GameObject dst, string major, string minor, GSObject paramSoup, float seconds);

  // Drops this object's queued messages of that type.
  public native void ClearMessages(string major, string minor);

  // Runs the method "void handler(Message msg)" of the target for every
  // message of that type the target receives; a null handler removes it.
  public native void AddHandler(GameObject target, string major, string minor, string handler);

  // While on, this object receives a copy of every message of that type
  // that the target receives.
  public native void Sniff(GameObject target, string major, string minor, bool state);

  // The calling thread waits that many seconds.
  public native void Sleep(float seconds);

  public native int GetId(void);
  public native string GetName(void);

  // Reports the text as a script error without stopping the thread.
  public native void Exception(string reason);
};

// A received message. The members follow the order in which the runtime
// fills them.
class Message
{
  public string major;
  public string minor;
  public GameObject src;
  public GameObject dst;
  public GSObject paramSoup;
};

// The router of the script context.
static class Router
{
  public native GameObject GetGameObject(int id);
  public native GameObject GetGameObject(string name);
  public native GameObject GetForeignGameObject(int id);
  public native void Info(void);
  public native void PostMessage(int src, int dst, string major, string minor, float seconds);
};

// String helpers. An empty or null set of characters means space, tab,
// carriage return, line feed and vertical tab.
static class Str
{
  public native void TrimLeft(string s, string set);
  public native void TrimRight(string s, string set);
  public native int ToInt(string s);
  public native float ToFloat(string s);
  public native void ToUpper(string s);
  public native void ToLower(string s);
  public native string[] Tokens(string s, string set);

  // Each takes the first word off the front of s and returns it.
  public native int UnpackInt(string s);
  public native float UnpackFloat(string s);
  public native string UnpackString(string s);

  // The position of sub in s from start, or -1.
  public native int Find(string s, string sub, int start);
};

// Numbers.
static class Math
{
  // a up to b.
  public native float Rand(float a, float b);
  // a up to b - 1.
  public native int Rand(int a, int b);
  public native float Sqrt(float value);
};
