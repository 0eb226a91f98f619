"""The setup dialogs behind the data-source dialog's buttons, played through unixODBC's installer
(SQLConfigDataSource -> ConfigDSN with a window) by the driver built with a scripted dialog host."""

import pytest

from test_setup import ODBC_ADD_DSN, SetupFiles


@pytest.fixture
def setup_files(tmp_path, emulator, test_ca):
    return SetupFiles(str(tmp_path), emulator, test_ca)


def test_dialogs_from_the_data_source_dialog_reach_the_stored_data_source(setup_files):
    s, emu = setup_files, setup_files.emulator
    endpoint = emu.endpoint("https")
    script = ("dialog 101\n"
              "type 1002 FromDialogs\n"
              "type 1025 %s\n"
              "type 1037 %s\n"
              "choose 1034 SQLCommand\n"
              "click 1008\n"
              "click 1009\n"
              "click 1101\n"
              "click 1\n"
              # The test connects with the SQL-command engine, which needs no cluster label.
              "dialog 102\n"
              "click 1\n"
              # A rejected size shows its error and keeps the dialog open; nothing is stored yet.
              "dialog 103\n"
              "expect 1014 LOG_OFF\n"
              "choose 1014 LOG_DEBUG\n"
              "type 1013 %s\n"
              "type 1030 4097\n"
              "click 1\n"
              "type 1030 4096\n"
              "type 1029 3\n"
              "click 1\n"
              "dialog 1059\n"
              "expect 1060 100000\n"
              "click 1073\n"
              "type 1120 sales\n"
              "click 1\n" % (emu.token, endpoint, s.sys))
    result = s.config((ODBC_ADD_DSN, ["USE_S3=true"], 1, "KelvaneScripted"), script=script)
    lines = s.report_lines()
    assert result == [(1, [])], lines
    assert [l for l in lines if l.startswith("problem")] == []
    assert lines == ["shown 101", "shown 102", "shown 103",
                     "box Invalid value for the maximum size of each log file in MB, valid values are [0, 4096].",
                     "shown 1059"]
    assert emu.requests(path=r"api/v1\.2/about$", method="GET")

    dsn = s.section(s.user_ini, "FromDialogs")
    assert dsn["DSI"] == "SQLCommand" and dsn.get("CLUSTER_LABEL", "") == ""
    assert dsn["USE_S3"] == "false" and dsn["SCHEMA_NAME"] == "sales" and dsn["MAX_CHAR_SIZE"] == "100000"
    assert "LogLevel" not in dsn
    driver = s.section(s.driver_ini, "Driver")
    assert driver["LogLevel"] == "5" and driver["LogPath"] == s.sys
    assert driver["LogFileSize"] == str(4096 * 1024 * 1024) and driver["LogFileCount"] == "3"
    # A data source of the SQL-command engine without a cluster label connects.
    assert s.pyodbc_dbms("FromDialogs") == "SQLCommand"


def test_logging_off_with_an_empty_count_does_not_stop_the_save(setup_files):
    s, emu = setup_files, setup_files.emulator
    # The count is cleared while logging is on, then logging is turned off: the field can no
    # longer be seen or edited, and must not make the data source's OK fail.
    script = ("dialog 101\n"
              "type 1002 Quiet\n"
              "type 1025 %s\n"
              "type 1037 %s\n"
              "click 1009\n"
              "click 1\n"
              "dialog 103\n"
              "choose 1014 LOG_DEBUG\n"
              "type 1029 \n"
              "choose 1014 LOG_OFF\n"
              "click 1\n" % (emu.token, emu.endpoint("https")))
    result = s.config((ODBC_ADD_DSN, [], 1, "KelvaneScripted"), script=script)
    lines = s.report_lines()
    assert result == [(1, [])], lines
    assert lines == ["shown 101", "shown 103"]
    assert s.section(s.user_ini, "Quiet") is not None
    assert s.section(s.driver_ini, "Driver").get("LogFileCount", "50") == "50"


@pytest.mark.parametrize("attrs,message", [
    (["PROXY_PORT=80a"], "Request failed."),
    (["DESCRIPTION=x\n[Evil]"], 'Invalid keyword-value pairs. The value of "DESCRIPTION" holds a line break'),
])
def test_cancel_after_a_failed_save_reports_the_failure(setup_files, attrs, message):
    s, emu = setup_files, setup_files.emulator
    script = "dialog 101\ntype 1002 Failing\ntype 1025 %s\ntype 1037 %s\nclick 1\nclick 2\n" % (
        emu.token, emu.endpoint("https"))
    [(ok, errors)] = s.config((ODBC_ADD_DSN, attrs, 1, "KelvaneScripted"), script=script)
    lines = s.report_lines()
    assert ok == 0
    assert len(errors) == 1 and errors[0][0] == 11 and errors[0][1].startswith(message), errors
    assert lines[0] == "shown 101" and lines[1].startswith("box " + message)
    assert s.section(s.user_ini, "Failing") is None
