#pragma once
// File names as the system sees them: matched without regard to letter case, as on the
// platform the data files come from. `ORDERST.dbf` and `OrdersT.dbf` name one file.

#include <QString>
#include <QStringList>

namespace pharm::paths {

// The platform's executable suffix, for the names the system writes with ".exe".
#ifdef _WIN32
inline constexpr char kExeSuffix[] = ".exe";
#else
inline constexpr char kExeSuffix[] = "";
#endif
inline QString exeName(const QString& base) {
    return base + QLatin1String(kExeSuffix);
}

// Resolves each component of `path` to an existing entry whose name matches ignoring case;
// an exact match wins, and from the first component that matches nothing on, the given
// spelling is kept (so a new file is created as spelled). "." and ".." are kept as they are.
QString resolve(const QString& path);

// resolve(dir + "/" + name).
QString join(const QString& dir, const QString& name);

// The files (not folders) in `dir` whose names match the wildcard `pattern` ("*.dbf", "?" and
// "*") ignoring case, sorted by name; full paths. `dir` itself is resolved first.
QStringList matchFiles(const QString& dir, const QString& pattern);

// Whether two file names are the same name to the system.
bool sameName(const QString& a, const QString& b);

} // namespace pharm::paths
