#pragma once

#include <memory>
#include <string>

class TfrmLogin;

// The start-up controller: shows the status screen, owns the run-time context, cleans the log
// folder, loads the settings, makes sure the server answers and registers the main screen.
class TAppFactory {
public:
    // SYSTEM.INI and the log folder beside the executable.
    TAppFactory();
    // SYSTEM.INI and the log folder in sHomeFolder, which ends with a path separator.
    explicit TAppFactory(std::string sHomeFolder);
    virtual ~TAppFactory();
    TAppFactory(const TAppFactory&) = delete;
    TAppFactory& operator=(const TAppFactory&) = delete;

    // True once the main screen is registered and the application loop may run.
    virtual bool Factory();
    // The connection test, falling back to the connection settings dialog.
    bool checkConnect();

    // The status screen until Factory succeeds; empty afterwards.
    std::unique_ptr<TfrmLogin> frmLogin;

private:
    void OpenMainScreen();
};

// The one start-up controller, owned by the entry point.
extern TAppFactory* AppFactory;
