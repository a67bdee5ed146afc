// The GUI tests share the local test servers of the plain updater tests.
#include "../LocalServers.cpp"
