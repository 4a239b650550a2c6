/*
 * Implements the Qt session returned by the module's C entry point. The session constructs the
 * QApplication first and then the main loop on the same thread. On request it builds or drops the
 * window set over the shared layer. Destruction runs in the reverse order: windows, then loop,
 * then application.
 */
#include "platform/qt/QtSession.h"

#include <QApplication>
#include <memory>

#include "platform/qt/QtMainLoop.h"
#include "platform/qt/QtWindowSet.h"

namespace tallowick::platform {

namespace {

class QtSessionImpl : public QtSession {
public:
    QtSessionImpl(int* argc, char** argv) : m_application(*argc, argv) {
        QApplication::setApplicationName("Tallowick");
        // Closing or hiding every window leaves the application running, so its end is left to the
        // program.
        QApplication::setQuitOnLastWindowClosed(false);
        m_loop = std::make_unique<QtMainLoop>();
    }
    ~QtSessionImpl() override {
        // Windows go first, then the loop, both before m_application, which is destroyed last as
        // the first-declared member.
        m_windows.reset();
        m_loop.reset();
    }
    QtSessionImpl(const QtSessionImpl&) = delete;
    QtSessionImpl& operator=(const QtSessionImpl&) = delete;

    MainLoop& mainLoop() override { return *m_loop; }

    bool loadWindows(WindowLayer& layer, const std::string& description,
                     std::string& error) override {
        // A new load replaces any window set that is already loaded.
        m_windows = std::make_unique<QtWindowSet>(layer, description);
        if (m_windows->ok())
            return true;
        error = m_windows->error();
        // A failed load keeps no partial window set, only the reason in error.
        m_windows.reset();
        return false;
    }

    void unloadWindows() override { m_windows.reset(); }

private:
    QApplication m_application; // first made, last gone
    std::unique_ptr<QtMainLoop> m_loop;
    std::unique_ptr<QtWindowSet> m_windows;
};

} // namespace

} // namespace tallowick::platform

extern "C" __attribute__((visibility("default"))) tallowick::platform::QtSession*
tallowick_qt_session(int* argc, char** argv) {
    // The caller owns the returned session and deletes it through QtSession's virtual destructor.
    return new tallowick::platform::QtSessionImpl(argc, argv);
}
