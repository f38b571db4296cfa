#pragma once
// Options.ini holds four passwords under a scrambler anyone can undo, so only its owner may read
// it. Every write the programs make leaves it so (IniFile); a file that others can read when the
// client starts is closed to them here, and the administrator is told once.

namespace pharm {
class IniFile;
}

namespace pharm::engine {

class UserDialogs;

// When the settings file holds a password and others may read it: restricts it to its owner and
// says so (or says how, when the system refused). Nothing is shown for a file already closed to
// others, so the notice comes once.
void ProtectSettingsFile(IniFile& ini, UserDialogs& ui);

} // namespace pharm::engine
