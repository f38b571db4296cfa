// The dial-up side of the Shuttle program: the dialing policy on the session's clock, over the
// NetworkManager backend, or over the scripted line when PHARM_DIALUP_SCRIPT is set (its value
// is the script; see dialup/scripteddialup.h).
#include "dialup/dialpolicy.h"
#include "dialup/nmdialup.h"
#include "dialup/scripteddialup.h"

#include "pharm/shuttle/dialup.h"

#include <functional>

namespace pharm::shuttle {
namespace {

class HostBridge final : public DialUpHost {
public:
    explicit HostBridge(SessionHost& host)
        : host_(host) {}
    void AppendLine(const QString& line) override { host_.appendLine(line); }
    void ReplaceLastLine(const QString& line) override { host_.replaceLastLine(line); }
    void WriteLog(const QString& text) override { host_.writeLog(text); }
    void SetSpeedText(const QString& text) override { host_.setSpeedText(text); }
    void PlayTelephone() override { host_.playAnimation(Animation::Telephone); }
    bool Stopped() const override { return host_.stopped(); }
    void RunCurrentJob() override { host_.runCurrentJob(); }

private:
    SessionHost& host_;
};

class SessionDialUp final : public DialUp {
public:
    // The line is made on the policy's clock, which the scripted line keeps its seconds by.
    using LineFactory = std::function<std::unique_ptr<TDialUp>(const Clock& clock)>;

    SessionDialUp(SessionHost& host, const DialSettings& settings, const LineFactory& makeLine)
        : clock_(host.clock())
        , bridge_(host)
        , line_(makeLine(clock_))
        , policy_(*line_, bridge_, clock_) {
        policy_.MaxAttempts = settings.maxAttempts;
        policy_.PauseAfterDial = settings.pauseAfterDial;
        policy_.PrepareEntry(settings.entry, settings.myParams, settings.user, settings.password);
    }
    bool findActiveConnection() override { return policy_.FindActiveConnection(); }
    void beginDial() override { policy_.BeginDial(); }
    void stopSession(bool hangUp) override { policy_.Stop(hangUp); }
    void resumeSession() override {}
    void hangUp() override { policy_.HangUp(); }

private:
    const Clock& clock_;
    HostBridge bridge_;
    std::unique_ptr<TDialUp> line_;
    TDialPolicy policy_;
};

// A script that cannot be read dials nothing and says why.
class BrokenScript final : public DialUp {
public:
    BrokenScript(SessionHost& host, QString error)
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
    SessionHost& host_;
    QString error_;
};

} // namespace

DialUpFactory defaultDialUpFactory() {
    return [](SessionHost& host, const DialSettings& settings) -> std::unique_ptr<DialUp> {
        if (!qEnvironmentVariableIsSet("PHARM_DIALUP_SCRIPT"))
            return std::make_unique<SessionDialUp>(host, settings, [](const Clock&) {
                return std::make_unique<NetworkManagerDialUp>();
            });
        QString error;
        auto script = ScriptedDialUp::Parse(qEnvironmentVariable("PHARM_DIALUP_SCRIPT"), &error);
        if (!script)
            return std::make_unique<BrokenScript>(host, error);
        return std::make_unique<SessionDialUp>(host, settings, [&](const Clock& clock) {
            auto line = std::make_unique<ScriptedDialUp>(std::move(*script), clock);
            line->setTrace(true);
            return line;
        });
    };
}

} // namespace pharm::shuttle
