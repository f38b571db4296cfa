/*
 * Makes the Russian or US English layout active on X11. activateLayout takes the X display from
 * Qt, checks for the XKB extension, has groupOf turn the layout's code into a group number, and
 * locks that group. Without an X display it returns Unsupported before making any X call.
 */
#include "keyboardlayout.h"

#include <QGuiApplication>
#include <QString>
#include <QStringList>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace pharm::ui {
namespace {

// The layouts of the XKB rules in use ("us,ru"), one per group, from the root window's
// _XKB_RULES_NAMES: rules, model, layout, variant, options, each ending with a NUL.
QStringList ruleLayouts(Display* display) {
    // With True the atom is only looked up, not created; None means that no one has defined the
    // property name on this server.
    const Atom names = XInternAtom(display, "_XKB_RULES_NAMES", True);
    if (names == None)
        return {};
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // The length is counted in 32-bit units, so 1024 reads at most 4096 bytes.
    if (XGetWindowProperty(display, DefaultRootWindow(display), names, 0, 1024, False, XA_STRING,
                           &type, &format, &count, &after, &data) != Success ||
        !data)
        return {};
    // QByteArray copies the data, so the X buffer can be freed right after. For "evdev", "pc105",
    // "us,ru" the part at index 2 is "us,ru", which gives the list "us", "ru".
    const QList<QByteArray> parts =
        QByteArray(reinterpret_cast<const char*>(data), count).split('\0');
    XFree(data);
    if (parts.size() < 3)
        return {};
    return QString::fromLatin1(parts.at(2)).split(QLatin1Char(','));
}

// The groups' own names ("English (US)", "Russian").
QStringList groupNames(Display* display) {
    QStringList result;
    XkbDescPtr desc = XkbAllocKeyboard();
    if (!desc)
        return result;
    if (XkbGetNames(display, XkbGroupNamesMask, desc) == Success && desc->names) {
        for (int g = 0; g < XkbNumKbdGroups; ++g) {
            const Atom atom = desc->names->groups[g];
            // Stopping at the first unnamed group keeps each list index equal to its group number.
            if (atom == None)
                break;
            char* name = XGetAtomName(display, atom);
            result << QString::fromUtf8(name ? name : "");
            XFree(name);
        }
    }
    XkbFreeKeyboard(desc, 0, True);
    return result;
}

// The group of the layout `code` ("ru", "us"), found by the rules' layout list or else by the
// group's own name containing `word` ("Russian", "English").
int groupOf(Display* display, QLatin1String code, QLatin1String word) {
    // The position in the list is the group number: in "us,ru" the code "ru" gives 1.
    const QStringList layouts = ruleLayouts(display);
    for (int g = 0; g < layouts.size() && g < XkbNumKbdGroups; ++g) {
        const QString l = layouts.at(g).trimmed();
        // A variant may follow in parentheses, as in "ru(winkeys)". Requiring the parenthesis
        // keeps a longer code that merely begins with the same letters from matching.
        if (l == code || l.startsWith(QString(code) + QLatin1Char('(')))
            return g;
    }
    const QStringList groups = groupNames(display);
    for (int g = 0; g < groups.size(); ++g) {
        if (groups.at(g).contains(word, Qt::CaseInsensitive))
            return g;
    }
    return -1;
}

LayoutSwitch activateLayout(QLatin1String code, QLatin1String word) {
    // nativeInterface gives null when Qt runs on a platform other than X11.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 ? x11->display() : nullptr;
    if (!display)
        return LayoutSwitch::Unsupported;
    int opcode = 0;
    int event = 0;
    int error = 0;
    // These go in as the version compiled against and come back as the server's version.
    int major = XkbMajorVersion;
    int minor = XkbMinorVersion;
    if (!XkbQueryExtension(display, &opcode, &event, &error, &major, &minor))
        return LayoutSwitch::Unsupported;
    const int group = groupOf(display, code, word);
    if (group < 0)
        return LayoutSwitch::NotInstalled;
    if (!XkbLockGroup(display, XkbUseCoreKbd, static_cast<unsigned>(group)))
        return LayoutSwitch::NotInstalled;
    // Xlib buffers requests; without the flush the switch could wait until something else is sent
    // to the server.
    XFlush(display);
    return LayoutSwitch::Switched;
}

} // namespace

LayoutSwitch activateRussianLayout() {
    return activateLayout(QLatin1String("ru"), QLatin1String("Russian"));
}

LayoutSwitch activateEnglishLayout() {
    return activateLayout(QLatin1String("us"), QLatin1String("English (US)"));
}

} // namespace pharm::ui
