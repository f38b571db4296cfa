// The dial-up side when no dial-up library is linked: the window says so and nothing is dialed.
#include "pharm/shuttle/dialup.h"

namespace pharm::shuttle {
namespace {

class NoDialUp : public DialUp {
public:
    explicit NoDialUp(SessionHost& host)
        : host_(host) {}
    bool findActiveConnection() override { return false; }
    void beginDial() override {
        host_.appendLine(QStringLiteral("Дозвон недоступен: программа собрана без поддержки "
                                        "удалённого доступа"));
    }
    void stopSession(bool) override {}
    void resumeSession() override {}
    void hangUp() override {}

private:
    SessionHost& host_;
};

} // namespace

DialUpFactory defaultDialUpFactory() {
    return [](SessionHost& host, const DialSettings&) -> std::unique_ptr<DialUp> {
        return std::make_unique<NoDialUp>(host);
    };
}

} // namespace pharm::shuttle
