"""Cancelling a statement while its storage read hangs: the query runs on a thread, SQLCancel comes
from the test once the stalled server has the read."""

import threading
import time

import pyodbc


def cancel_when_stalled(conn, sql, stalled, wait=30, outlive=10, cur=None):
    """Runs sql on a thread, on cur or else a new cursor of conn: a statement is executed and fetched
    to the end; a callable is called with the cursor and does the work itself (e.g. fetches the rows
    of a statement executed before). Once stalled() is true, cancels the cursor, and again every
    0.1 s until the statement ends: a cancel that comes before the driver waits on the read finds
    nothing to stop and is lost. The statement must end within outlive seconds of the first cancel
    (the stalled servers hold their answer far longer). Returns the pyodbc errors the statement
    ended with and the seconds from the first cancel to its end."""
    cur = conn.cursor() if cur is None else cur
    errors = []
    ended = []

    def execute():
        try:
            if callable(sql):
                sql(cur)
            else:
                cur.execute(sql)
                cur.fetchall()
        except pyodbc.Error as e:
            errors.append(e)
        ended.append(time.monotonic())

    worker = threading.Thread(target=execute)
    worker.start()
    deadline = time.time() + wait
    while time.time() < deadline and not stalled():
        time.sleep(0.05)
    assert stalled(), "the read never reached the stalled server"
    assert worker.is_alive(), "the statement ended before its cancel"
    first_cancel = time.monotonic()
    end = first_cancel + outlive
    while worker.is_alive() and time.monotonic() < end:
        cur.cancel()
        worker.join(0.1)
    assert not worker.is_alive(), "the statement outlived its cancel"
    return errors, ended[0] - first_cancel
