// A fresh temporary folder for one test, removed with everything in it afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        char tmpl[] = "/tmp/kelvane-test-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string File(const std::string& name) const { return (path / name).string(); }
    std::string Write(const std::string& name, const std::string& content) const {
        std::ofstream(File(name), std::ios::binary) << content;
        return File(name);
    }
    static std::string Read(const std::string& file) {
        std::ifstream f(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
};

// Points the driver-wide settings at a file for the life of the object.
struct DriverSettingsFile {
    explicit DriverSettingsFile(const std::string& file) { setenv("KELVANEODBC_INI", file.c_str(), 1); }
    ~DriverSettingsFile() { unsetenv("KELVANEODBC_INI"); }
};

// Points unixODBC's ini files (ODBCSYSINI folder, ODBCINI user file) into a folder for the life of
// the object, and puts the previous values back afterwards.
struct OdbcIniFiles {
    std::string sysFolder, userFile;
    explicit OdbcIniFiles(const TempDir& dir) : sysFolder(dir.path.string()), userFile(dir.File("user-odbc.ini")) {
        Save("ODBCSYSINI", m_oldSys, m_hadSys);
        Save("ODBCINI", m_oldUser, m_hadUser);
        setenv("ODBCSYSINI", sysFolder.c_str(), 1);
        setenv("ODBCINI", userFile.c_str(), 1);
    }
    ~OdbcIniFiles() {
        Restore("ODBCSYSINI", m_oldSys, m_hadSys);
        Restore("ODBCINI", m_oldUser, m_hadUser);
    }

private:
    static void Save(const char* name, std::string& value, bool& had) {
        const char* v = std::getenv(name);
        had = v != nullptr;
        if (v) value = v;
    }
    static void Restore(const char* name, const std::string& value, bool had) {
        if (had) setenv(name, value.c_str(), 1);
        else unsetenv(name);
    }
    std::string m_oldSys, m_oldUser;
    bool m_hadSys = false, m_hadUser = false;
};
