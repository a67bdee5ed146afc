#pragma once
// The registry: a file-backed store of keys and values.

enum TRegistryRoot { HKEY_NONE = 0, HKEY_CURRENT_USER = 1, HKEY_LOCAL_MACHINE = 2 };
