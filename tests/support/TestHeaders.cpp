// Compiled only to build the test framework's precompiled headers, which
// every suite of the tree reuses.
int main() { return 0; }
