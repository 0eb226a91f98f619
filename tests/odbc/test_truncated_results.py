"""Inline rows that the service cut short: read whole through the account's storage client when it
has one, otherwise returned with a warning (see test_queries.py)."""

ROWS = [("%d" % i, "row %d" % i) for i in range(1, 101)]  # the rows of s3://results/single/part-0


def test_cut_short_inline_rows_are_read_whole_from_storage(odbc, emulator, s3):
    text = "".join("%s\t%s\n" % r for r in ROWS)
    emulator.script(match="cut_short", columns=[["a", "string"], ["b", "string"]], results=text,
                    truncate=40, result_location=["s3://results/single/part-0"])
    with odbc.connect("KelvaneHive", dsnless=True) as conn:  # USE_S3 off: rows come inline first
        cur = conn.cursor()
        cur.execute("SELECT a, b FROM cut_short")
        assert [tuple(r) for r in cur.fetchall()] == ROWS
        assert not cur.messages
    assert emulator.requests(path=r"commands/\d+/results", method="GET")
