// The dial-up side of the Shuttle program: the dialing policy on the session's clock, over the
// NetworkManager line or the scripted one.
#include "pharm/dialup/dialpolicy.h"
#include "pharm/dialup/nmdialup.h"
#include "pharm/dialup/scripteddialup.h"
#include "pharm/shuttle/dialupside.h"

#include <functional>

namespace pharm::shuttle {
namespace {

using dialup::DialPolicy;
using dialup::DialUpHost;
using dialup::TDialUp;

class PolicyDialUp final : public DialUp {
public:
    // The line is made on the session's clock, which the scripted line keeps its seconds by.
    using LineFactory = std::function<std::unique_ptr<TDialUp>(const Clock& clock)>;

    PolicyDialUp(DialUpHost& host, const Clock& clock, const DialSettings& settings,
                 const LineFactory& makeLine)
        : line_(makeLine(clock))
        , policy_(*line_, host, clock) {
        policy_.MaxAttempts = settings.maxAttempts;
        policy_.PauseAfterDial = settings.pauseAfterDial;
        policy_.prepareEntry(settings.entry, settings.myParams, settings.user, settings.password);
    }
    bool findActiveConnection() override { return policy_.findActiveConnection(); }
    void beginDial() override { policy_.beginDial(); }
    void stopSession(bool hangUp) override { policy_.stop(hangUp); }
    void resumeSession() override {}
    void hangUp() override { policy_.hangUp(); }

private:
    std::unique_ptr<TDialUp> line_;
    DialPolicy policy_;
};

// A script that cannot be read dials nothing and says why.
class BrokenScript final : public DialUp {
public:
    BrokenScript(DialUpHost& host, QString error)
        : host_(host)
        , error_(std::move(error)) {}
    bool findActiveConnection() override { return false; }
    void beginDial() override {
        host_.writeLog(error_);
        host_.appendLine(error_);
    }
    void stopSession(bool) override {}
    void resumeSession() override {}
    void hangUp() override {}

private:
    DialUpHost& host_;
    QString error_;
};

} // namespace

DialUpFactory defaultDialUpFactory() {
    return [](DialUpHost& host, const Clock& clock,
              const DialSettings& settings) -> std::unique_ptr<DialUp> {
        if (!qEnvironmentVariableIsSet("PHARM_DIALUP_SCRIPT"))
            return std::make_unique<PolicyDialUp>(host, clock, settings, [](const Clock&) {
                return std::make_unique<dialup::NetworkManagerDialUp>();
            });
        QString error;
        auto script =
            dialup::ScriptedDialUp::parse(qEnvironmentVariable("PHARM_DIALUP_SCRIPT"), &error);
        if (!script)
            return std::make_unique<BrokenScript>(host, error);
        return std::make_unique<PolicyDialUp>(host, clock, settings, [&](const Clock& lineClock) {
            auto line = std::make_unique<dialup::ScriptedDialUp>(std::move(*script), lineClock);
            line->setTrace(true);
            return line;
        });
    };
}

} // namespace pharm::shuttle
