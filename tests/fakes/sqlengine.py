"""Answers the emulator's plain queries from the sample tables in SQLite.

The driver puts lines in front of the statement that only the engine understands: the Hive "set"
lines and a "USE schema;" line when a schema is configured. They are applied or skipped here, the
rest runs on SQLite, and the answer comes back as the engine reports it: the columns with their
engine type texts, and the rows as result text (fields separated by TAB, rows ended by LF, NULL
written as \\N).
"""

import decimal
import os
import re
import sqlite3
import threading

import sampledata

_DECLARED = {}          # SQLite declared type (upper case) -> engine type text
_register_lock = threading.Lock()


class Typed:
    """A cell read from a declared column: its engine type and its text as the engine prints it."""
    __slots__ = ("type", "text")

    def __init__(self, type_, text):
        self.type = type_
        self.text = text


def _format(engine_type, raw):
    t = engine_type.lower()
    if t == "binary":
        return raw
    s = raw.decode("utf-8", "replace")
    if t == "boolean":
        return {"1": "true", "0": "false"}.get(s, s)
    m = re.match(r"decimal\((\d+),\s*(\d+)\)", t)
    if m:
        try:
            q = decimal.Decimal(1).scaleb(-int(m.group(2)))
            return str(decimal.Decimal(s).quantize(q))
        except decimal.InvalidOperation:
            return s
    if t in ("int", "bigint", "smallint", "tinyint") and s.endswith(".0"):
        return s[:-2]
    return s


def register_types(engine_types):
    with _register_lock:
        for et in engine_types:
            decl = sampledata.declared_type(et).upper()
            if decl in _DECLARED:
                continue
            _DECLARED[decl] = et
            sqlite3.register_converter(decl, (lambda e: lambda raw: Typed(e, _format(e, raw)))(et))


register_types(sampledata.engine_types())


def engine_type_of_declared(decl):
    """Engine type text for a SQLite declared column type."""
    if not decl:
        return "string"
    return _DECLARED.get(decl.upper(), decl.lower())


class QueryError(Exception):
    """A statement the engine rejects; the message goes into the command log."""


class Answer:
    def __init__(self, columns=None, rows=None):
        self.columns = columns or []     # [(name, engine type)]
        self.rows = rows or []           # [[bytes or None]]

    def text(self, delimiter=b"\t"):
        out = []
        for row in self.rows:
            out.append(delimiter.join(b"\\N" if f is None else f for f in row) + b"\n")
        return b"".join(out)


def split_statements(text, backslash_escapes):
    """Splits at ';' outside quotes and backticks."""
    parts, cur, quote, i = [], [], None, 0
    while i < len(text):
        c = text[i]
        if quote:
            cur.append(c)
            if backslash_escapes and c == "\\" and quote != "`" and i + 1 < len(text):
                cur.append(text[i + 1])
                i += 2
                continue
            if c == quote:
                quote = None
        elif c in ("'", '"', "`"):
            quote = c
            cur.append(c)
        elif c == ";":
            parts.append("".join(cur))
            cur = []
        else:
            cur.append(c)
        i += 1
    parts.append("".join(cur))
    return [p.strip() for p in parts if p.strip()]


_HIVE_ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "0": "\0", "b": "\b", "Z": "\x1a"}


def to_sqlite(stmt, hive_literals):
    """Rewrites what SQLite reads differently: Hive's backslash escapes and double-quoted strings
    become standard literals, the schema name "default" (an SQLite keyword) gets quoted, Presto's
    catalog prefix goes, and the system.jdbc tables become the temporary tables that hold them."""
    out, i, n = [], 0, len(stmt)
    plain = []

    def flush_plain():
        s = "".join(plain)
        s = re.sub(r"(?i)\bsystem\s*\.\s*jdbc\s*\.\s*(schemas|tables|columns)\b", r"temp.jdbc_\1", s)
        s = re.sub(r"(?i)(?<![\w.`\"])%s\s*\.(?=\s*[\w`\"]+\s*\.)" % CATALOG, "", s)
        s = re.sub(r"(?i)(?<![\w`\"'])default(\s*\.)", r'"default"\1', s)
        s = re.sub(r"(?i)\bas\s+(string|date|timestamp|time)(\s*\))", r"AS TEXT\2", s)
        s = re.sub(r"(?i)\bas\s+(boolean|bit)(\s*\))", r"AS INTEGER\2", s)
        s = re.sub(r"(?i)\bas\s+(var)?binary(\s*\))", r"AS BLOB\2", s)
        s = re.sub(r"(?i)\binsert\s+(into|overwrite)\s+table\b", r"insert \1", s)
        s = re.sub(r"(?i)\binsert\s+overwrite\b", "insert or replace into", s)
        out.append(s)
        plain.clear()

    while i < n:
        c = stmt[i]
        if c == "'" or (c == '"' and hive_literals):
            flush_plain()
            j, val = i + 1, []
            while j < n:
                d = stmt[j]
                if hive_literals and d == "\\" and j + 1 < n:
                    e = stmt[j + 1]
                    val.append(_HIVE_ESCAPES.get(e, e))
                    j += 2
                    continue
                if d == c:
                    if not hive_literals and j + 1 < n and stmt[j + 1] == c:
                        val.append(c)
                        j += 2
                        continue
                    break
                val.append(d)
                j += 1
            out.append("'" + "".join(val).replace("'", "''") + "'")
            i = j + 1
        elif c in ('"', "`"):
            flush_plain()
            j = stmt.find(c, i + 1)
            j = n - 1 if j < 0 else j
            # A quoted catalog prefix ("hive"."sales"."t") goes like the bare one.
            dot = _QUOTED_CATALOG_DOT.match(stmt, j + 1)
            if stmt[i + 1:j].lower() == CATALOG and dot:
                i = dot.end()
                continue
            out.append(stmt[i:j + 1])
            i = j + 1
        else:
            plain.append(c)
            i += 1
    flush_plain()
    return "".join(out)


_QUOTED_CATALOG_DOT = re.compile(r'\s*\.\s*(?=(?:"[^"]*"|`[^`]*`|\w+)\s*\.)')


def _unquote_ident(s):
    s = s.strip()
    if len(s) >= 2 and s[0] == s[-1] and s[0] in "`\"'":
        return s[1:-1]
    return s


def _plain_value(v):
    if v is None:
        return None, None
    if isinstance(v, Typed):
        return v.type, v.text if isinstance(v.text, bytes) else v.text.encode("utf-8")
    if isinstance(v, bool):
        return "boolean", b"true" if v else b"false"
    if isinstance(v, int):
        return "bigint", str(v).encode()
    if isinstance(v, float):
        return "double", repr(v).encode()
    if isinstance(v, bytes):
        return "binary", v
    return "string", str(v).encode("utf-8")


CATALOG = "hive"
PRESTO_TYPES = {"int": "integer", "string": "varchar", "float": "real", "binary": "varbinary"}
JDBC_TABLES = {
    "schemas": [("TABLE_SCHEM", "string"), ("TABLE_CATALOG", "string")],
    "tables": [("TABLE_CAT", "string"), ("TABLE_SCHEM", "string"), ("TABLE_NAME", "string"),
               ("TABLE_TYPE", "string"), ("REMARKS", "string")],
    "columns": [("TABLE_CAT", "string"), ("TABLE_SCHEM", "string"), ("TABLE_NAME", "string"),
                ("COLUMN_NAME", "string"), ("DATA_TYPE", "bigint"), ("TYPE_NAME", "string"),
                ("ORDINAL_POSITION", "bigint"), ("IS_NULLABLE", "string")],
}
JDBC_TYPE_CODES = {"integer": 4, "bigint": -5, "smallint": 5, "tinyint": -6, "double": 8,
                   "real": 7, "boolean": 16, "date": 91, "timestamp": 93, "varbinary": -3,
                   "varchar": 12, "decimal": 3}
register_types([t for cols in JDBC_TABLES.values() for _, t in cols])


def presto_type(engine_type):
    return PRESTO_TYPES.get(engine_type, engine_type)


def _like(pattern, text):
    rx = "".join(".*" if c == "%" else "." if c == "_" else re.escape(c) for c in pattern)
    return re.fullmatch(rx, text, re.S) is not None


_IDENT = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")


def _nulls(f):
    return lambda *a: None if any(v is None for v in a) else f(*a)


def _date_part(start, end):
    return _nulls(lambda v: int(str(v)[start:end]) if len(str(v)) >= end else None)


def _locate(sub, text, start=1):
    return text.find(sub, max(int(start), 1) - 1) + 1


def _weekday(v):
    import datetime
    return datetime.date.fromisoformat(str(v)[:10]).isoweekday() % 7 + 1


# Engine functions SQLite lacks, so that translated statements run on the sample tables.
FUNCTIONS = [
    ("concat", -1, _nulls(lambda *a: "".join(str(v) for v in a))),
    ("concat_ws", -1, lambda sep, *a: None if sep is None else str(sep).join(
        str(v) for v in a if v is not None)),
    ("ucase", 1, _nulls(lambda v: str(v).upper())),
    ("lcase", 1, _nulls(lambda v: str(v).lower())),
    ("strpos", 2, _nulls(lambda text, sub: str(text).find(str(sub)) + 1)),
    ("locate", -1, _nulls(lambda *a: _locate(*[str(v) for v in a[:2]], *a[2:]))),
    ("chr", 1, _nulls(lambda n: chr(int(n)))),
    ("left", 2, _nulls(lambda v, n: str(v)[:max(int(n), 0)])),
    ("right", 2, _nulls(lambda v, n: str(v)[-int(n):] if int(n) > 0 else "")),
    ("space", 1, _nulls(lambda n: " " * max(int(n), 0))),
    ("repeat", 2, _nulls(lambda v, n: str(v) * max(int(n), 0))),
    ("year", 1, _date_part(0, 4)),
    ("month", 1, _date_part(5, 7)),
    ("day", 1, _date_part(8, 10)),
    ("dayofmonth", 1, _date_part(8, 10)),
    ("hour", 1, _date_part(11, 13)),
    ("minute", 1, _date_part(14, 16)),
    ("second", 1, _date_part(17, 19)),
    ("quarter", 1, _nulls(lambda v: (int(str(v)[5:7]) - 1) // 3 + 1)),
    ("dayofweek", 1, _nulls(_weekday)),
    ("day_of_week", 1, _nulls(_weekday)),
    ("nvl", 2, lambda a, b: b if a is None else a),
    ("rand", -1, lambda *a: __import__("random").random()),
]


class Engine:
    """One set of schemas in data_dir; every command opens its own SQLite connection."""

    def __init__(self, data_dir):
        self.data_dir = data_dir
        self.lock = threading.RLock()

    def reset(self):
        with self.lock:
            sampledata.build(self.data_dir)

    def schemas(self):
        return sorted(f[:-3] for f in os.listdir(self.data_dir) if f.endswith(".db"))

    def tables(self, schema):
        if schema not in self.schemas():
            return None
        con = sqlite3.connect(sampledata.schema_path(self.data_dir, schema))
        try:
            return [r[0] for r in con.execute(
                "SELECT name FROM sqlite_master WHERE type IN ('table','view') ORDER BY name")]
        finally:
            con.close()

    def columns(self, schema, table):
        if schema not in self.schemas():
            return None
        con = sqlite3.connect(sampledata.schema_path(self.data_dir, schema))
        try:
            if not con.execute("SELECT 1 FROM sqlite_master WHERE name = ?", (table,)).fetchone():
                return None
            rows = con.execute('PRAGMA table_info("%s")' % table.replace('"', '""')).fetchall()
            return [(r[1], engine_type_of_declared(r[2])) for r in rows]
        finally:
            con.close()

    def _connect(self, schema):
        con = sqlite3.connect(sampledata.schema_path(self.data_dir, schema),
                              detect_types=sqlite3.PARSE_DECLTYPES, timeout=10,
                              check_same_thread=False)
        for s in self.schemas():
            con.execute('ATTACH DATABASE ? AS "%s"' % s, (sampledata.schema_path(self.data_dir, s),))
        for name, n, f in FUNCTIONS:
            con.create_function(name, n, f)
        return con

    def _fill_jdbc(self, con):
        """The system.jdbc tables of Presto, made from the schemas as they are now."""
        for name, cols in JDBC_TABLES.items():
            con.execute('CREATE TEMP TABLE IF NOT EXISTS "jdbc_%s" (%s)' % (name, ", ".join(
                '"%s" %s' % (c, sampledata.declared_type(t)) for c, t in cols)))
            con.execute('DELETE FROM temp."jdbc_%s"' % name)
        for schema in self.schemas():
            con.execute("INSERT INTO temp.jdbc_schemas VALUES (?, ?)", (schema, CATALOG))
            for table in self.tables(schema):
                con.execute("INSERT INTO temp.jdbc_tables VALUES (?, ?, ?, 'TABLE', NULL)",
                            (CATALOG, schema, table))
                for pos, (col, et) in enumerate(self.columns(schema, table), 1):
                    pt = presto_type(et)
                    code = JDBC_TYPE_CODES.get(re.match(r"[a-z]*", pt).group(0), 1111)
                    con.execute("INSERT INTO temp.jdbc_columns VALUES (?, ?, ?, ?, ?, ?, ?, 'YES')",
                                (CATALOG, schema, table, col, code, pt, pos))

    @staticmethod
    def _declared_types(con, sql, n):
        """Engine types of the result columns that come straight from table columns, whether or
        not any row came back: SQLite reports a view's columns with their declared types."""
        try:
            con.execute('CREATE TEMP VIEW "_kv_result_types" AS ' + sql)
        except sqlite3.Error:
            return [None] * n
        try:
            info = con.execute('PRAGMA temp.table_info("_kv_result_types")').fetchall()
        finally:
            con.execute('DROP VIEW temp."_kv_result_types"')
        decl = [r[2] for r in sorted(info)]
        if len(decl) != n:
            return [None] * n
        return [engine_type_of_declared(d) if d else None for d in decl]

    def run(self, text, dialect):
        """Runs every statement of text in order; the last one that returns columns is the answer.
        dialect: "hive" (Hive and Spark: backslash escapes, double-quoted strings, Hive type
        names), "sql" (standard literals, Hive type names) or "presto" (standard literals, the
        hive catalog, system.jdbc tables, Presto type names)."""
        hive = dialect == "hive"
        presto = dialect == "presto"
        answer = self._run(text, hive, presto)
        if presto:
            answer.columns = [(n, presto_type(t)) for n, t in answer.columns]
        return answer

    def _run(self, text, hive, presto):
        current = "default"
        answer = Answer()
        con = None
        try:
            for stmt in split_statements(text, hive):
                low = stmt.lower()
                if re.match(r"set(\s|$)", low) or re.match(r"reset(\s|$)", low):
                    continue
                m = re.match(r"(?is)use\s+(.+)$", stmt)
                if m:
                    name = _unquote_ident(m.group(1).split(".")[-1])
                    if name not in self.schemas():
                        raise QueryError("SemanticException [Error 10072]: Database does not exist: "
                                         + name)
                    current = name
                    if con is not None:
                        con.close()
                        con = None
                    continue
                m = re.match(r"(?is)show\s+catalogs(?:\s+like\s+'(.*)')?\s*$", stmt)
                if m and presto:
                    answer = Answer([("Catalog", "string")],
                                    [[CATALOG.encode()]] if _like(m.group(1) or "%", CATALOG)
                                    else [])
                    continue
                m = re.match(r"(?is)show\s+(databases|schemas)\b(?:\s+(?:from|in)\s+(\S+))?", stmt)
                if m:
                    if m.group(2) and _unquote_ident(m.group(2)) != CATALOG:
                        raise QueryError("Catalog '%s' does not exist" % m.group(2))
                    answer = Answer([("Schema" if presto else "database_name", "string")],
                                    [[s.encode()] for s in self.schemas()])
                    continue
                m = re.match(r"(?is)show\s+tables(?:\s+(?:in|from)\s+(\S+))?\s*$", stmt)
                if m:
                    schema = _unquote_ident(m.group(1)) if m.group(1) else current
                    tables = self.tables(schema)
                    if tables is None:
                        raise QueryError("SemanticException [Error 10072]: Database does not exist: "
                                         + schema)
                    answer = Answer([("tab_name", "string")], [[t.encode()] for t in tables])
                    continue
                if con is None:
                    con = self._connect(current)
                    if presto:
                        con.execute("PRAGMA case_sensitive_like = ON")
                if presto and re.search(r"(?i)\bsystem\s*\.\s*jdbc\s*\.", stmt):
                    self._fill_jdbc(con)
                sql = to_sqlite(stmt, hive)
                try:
                    cur = con.execute(sql)
                except sqlite3.Error as e:
                    raise QueryError("SemanticException " + str(e))
                if cur.description is None:
                    con.commit()
                    answer = Answer()
                    continue
                rows = cur.fetchall()
                names = [d[0] for d in cur.description]
                types = [None] * len(names)
                out = []
                for r in rows:
                    fields = []
                    for k, v in enumerate(r):
                        t, b = _plain_value(v)
                        if t and types[k] is None:
                            types[k] = t
                        fields.append(b)
                    out.append(fields)
                declared = self._declared_types(con, sql, len(names))
                cols = [(n if _IDENT.match(n) else "_c%d" % k,
                         declared[k] or types[k] or
                         ("bigint" if n.lower().startswith("count(") else "string"))
                        for k, n in enumerate(names)]
                answer = Answer(cols, out)
            return answer
        finally:
            if con is not None:
                con.close()
