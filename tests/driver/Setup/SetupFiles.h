// Private ini files for the setup tests: unixODBC's odbcinst.ini, odbc.ini and the user's odbc.ini,
// and the driver-wide settings file, all in one folder.
#pragma once

#include <odbcinst.h>

#include <cstdio>
#include <string>

#include "support/TempDir.h"

// unixODBC keeps some of the ini paths it first used for the life of the process, so every test
// of the setup tests shares one folder and starts with empty files in it.
struct SetupFiles {
    static TempDir& Shared() {
        static TempDir d;
        return d;
    }
    TempDir& dir = Shared();
    OdbcIniFiles ini{dir};
    std::string drivers = dir.Write("odbcinst.ini", "[Kelvane]\nDriver=/nonexistent/libkelvaneodbc.so\n");
    SetupFiles() {
        for (const char* f : {"user-odbc.ini", "odbc.ini", "kelvaneodbc.ini", ".kelvaneodbc.key", "kelvaneodbc.key"})
            std::remove(dir.File(f).c_str());
    }
    DriverSettingsFile settings{dir.File("kelvaneodbc.ini")};
    // Writes an odbc.ini behind unixODBC's back. unixODBC keeps values it has read for a while and
    // forgets them when it writes an ini file itself, so a write of nothing follows.
    std::string WriteBehind(const std::string& name, const std::string& content) {
        std::string path = dir.Write(name, content);
        SQLWritePrivateProfileString("KelvaneTestNothing", nullptr, nullptr, "odbc.ini");
        return path;
    }
    std::string UserIni() const { return TempDir::Read(dir.File("user-odbc.ini")); }
    std::string DriverIni() const { return TempDir::Read(dir.File("kelvaneodbc.ini")); }
};

