#pragma once

// What only the POSIX backend (FileSystemPosix.inc) declares beyond the
// file-system layer's interface. Private to the library and its tests.

#include "FileSystem.h"
#include "SearchFileSystem.h"
#include "posix/ConfinedRoot.h"

namespace FileSystem {

// A search's root, as the POSIX backend holds it: its directory, open.
struct Root::Held : posix::ConfinedRoot {
    using ConfinedRoot::ConfinedRoot;
};

// The kind of a directory entry, from the type its directory reports;
// `unreadable` when it cannot be learned.
enum class EntryKind { regularFile, directory, other, unreadable };

// A reported type of DT_UNKNOWN is resolved by a status query on `name`
// relative to the open directory `directoryFd`, without following links. A
// query that fails gives `other` when what it says is left out by design
// (the entry went), else `unreadable`, with errno saying why.
EntryKind entryKind(int directoryFd, const char* name, unsigned char type);

} // namespace FileSystem
