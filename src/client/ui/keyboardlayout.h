#pragma once
// Keyboard layouts: Russian at start-up, US English while the administrator logs in. On X11 the
// layouts the user configured are XKB groups; switching means locking the group of the wanted
// layout. Other platforms (Wayland, the offscreen platform of the tests) give a program no way
// to switch, and then nothing is said.

namespace pharm::ui {

enum class LayoutSwitch {
    Switched,     // the group of the layout asked for is now the active one
    NotInstalled, // the platform can switch, but that layout is not configured
    Unsupported,  // the platform cannot switch layouts
};

LayoutSwitch activateRussianLayout();
// The US English layout, for typing Latin names and passwords.
LayoutSwitch activateEnglishLayout();

} // namespace pharm::ui
