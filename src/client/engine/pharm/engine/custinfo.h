#pragma once
// The customer's identity in [Settings]; nothing is kept here, every call reads or writes the
// settings file at once.

#include "pharm/inifile.h"

namespace pharm::engine {

class TCustInfo {
public:
    explicit TCustInfo(IniFile& ini)
        : ini_(ini) {}

    QString GetName() const;
    void SetName(const QString& name);
    QString GetCode() const;
    void SetCode(const QString& code);
    int GetMarkUp() const; // percent, default 30
    void SetMarkUp(int percent);
    double GetDiscount() const; // percent, default 0
    int GetDelay() const;       // default 0

    IniFile& ini() const { return ini_; }

private:
    IniFile& ini_;
};

} // namespace pharm::engine
