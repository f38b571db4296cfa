#pragma once
// The Russian keyboard layout at start-up. On X11 the layouts the user configured are XKB groups;
// switching means locking the group whose layout is Russian. Other platforms (Wayland, the
// offscreen platform of the tests) give a program no way to switch, and then nothing is said.

namespace pharm::ui {

enum class LayoutSwitch {
    Switched,     // the Russian group is now the active one
    NotInstalled, // the platform can switch, but no Russian layout is configured
    Unsupported,  // the platform cannot switch layouts
};

LayoutSwitch activateRussianLayout();

} // namespace pharm::ui
