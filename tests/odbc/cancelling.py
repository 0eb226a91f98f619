"""Cancelling a statement while its storage read hangs: the query runs on a thread, SQLCancel comes
from the test once the stalled server has the read."""

import threading
import time

import pyodbc


def cancel_when_stalled(conn, sql, stalled, wait=30, outlive=10):
    """Executes sql on a cursor of conn on a thread; once stalled() is true, cancels the cursor.
    Returns the pyodbc errors the statement ended with. The statement must end within outlive
    seconds of the cancel (the stalled servers hold their answer far longer)."""
    cur = conn.cursor()
    errors = []

    def execute():
        try:
            cur.execute(sql)
            cur.fetchall()
        except pyodbc.Error as e:
            errors.append(e)

    worker = threading.Thread(target=execute)
    worker.start()
    deadline = time.time() + wait
    while time.time() < deadline and not stalled():
        time.sleep(0.05)
    assert stalled(), "the read never reached the stalled server"
    cur.cancel()
    worker.join(outlive)
    assert not worker.is_alive(), "the statement outlived its cancel"
    return errors
