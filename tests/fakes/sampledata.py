"""Sample tables of the local service emulator, kept in SQLite files, one file per schema.

Columns are declared with SQLite type names that carry the engine's type text (see DECLARED), so
that query results and the metadata API can report every column with the type the engine would
report, and so that SQLite gives each column the storage affinity that keeps its values intact.
"""

import os
import re
import sqlite3

# Engine type text -> SQLite declared type. The suffix picks SQLite's column affinity: "int" gives
# INTEGER, "_text" TEXT, "_real" REAL, "_blob" BLOB, and no suffix NUMERIC.
def declared_type(engine_type):
    t = engine_type.strip().lower()
    base = "h_" + re.sub(r"[^a-z0-9]+", "_", t).strip("_")
    name = re.match(r"[a-z]+", t).group(0) if re.match(r"[a-z]+", t) else t
    if name in ("string", "varchar", "char", "date", "timestamp"):
        return base + "_text"
    if name in ("double", "float", "real"):
        return base + "_real"
    if name == "binary":
        return base + "_blob"
    return base


SCHEMAS = {
    "default": {
        "customers": {
            "columns": [
                ("id", "int"),
                ("name", "string"),
                ("email", "string"),
                ("country", "string"),
                ("signup_date", "date"),
                ("is_active", "boolean"),
                ("credit_limit", "decimal(12,2)"),
            ],
            "rows": [
                (1, "Ada Lovelace", "ada@example.com", "GB", "2021-03-14", True, "1500.00"),
                (2, "Grace Hopper", "grace@example.com", "US", "2020-12-09", True, "2500.50"),
                (3, "Łukasz Nowak", "lukasz@example.com", "PL", "2022-07-01", False, "0.00"),
                (4, "Zoë Martin", None, "FR", "2023-01-31", True, "99999999.99"),
                (5, "Kenji Sato", "kenji@example.com", None, None, None, None),
                (6, "O'Brien", "obrien@example.com", "IE", "2019-11-05", False, "-12.34"),
            ],
        },
        "orders": {
            "columns": [
                ("order_id", "bigint"),
                ("customer_id", "int"),
                ("order_ts", "timestamp"),
                ("amount", "decimal(12,2)"),
                ("discount", "double"),
                ("status", "string"),
            ],
            "rows": [
                (10000000001, 1, "2024-01-15 10:30:00", "120.50", 0.0, "shipped"),
                (10000000002, 1, "2024-02-01 08:00:05.250", "75.00", 0.1, "shipped"),
                (10000000003, 2, "2024-02-11 23:59:59", "3000.00", 0.25, "pending"),
                (10000000004, 4, "2024-03-01 00:00:00", "12.99", None, "cancelled"),
                (10000000005, 6, None, None, 0.05, None),
            ],
        },
    },
    "sales": {
        "products": {
            "columns": [
                ("product_id", "int"),
                ("name", "varchar(40)"),
                ("category", "string"),
                ("unit_price", "decimal(12,2)"),
                ("weight_kg", "double"),
                ("in_stock", "boolean"),
                ("sku", "binary"),
            ],
            "rows": [
                (100, "Widget", "tools", "9.99", 0.25, True, b"W-100"),
                (101, "Gadget", "tools", "24.50", 1.5, False, b"G-101"),
                (102, "Gizmo", "toys", "5.00", 0.05, True, b"Z-102"),
                (103, "Doohickey", None, None, None, None, None),
            ],
        },
        "regions": {
            "columns": [
                ("region_id", "smallint"),
                ("priority", "tinyint"),
                ("name", "string"),
                ("launched", "date"),
                ("growth", "float"),
            ],
            "rows": [
                (1, 1, "North", "2019-01-01", 0.5),
                (2, 2, "South", "2020-06-15", -0.25),
                (3, 3, "East", None, None),
            ],
        },
        "daily_sales": {
            "columns": [
                ("day", "date"),
                ("region_id", "smallint"),
                ("product_id", "int"),
                ("units", "bigint"),
                ("revenue", "decimal(12,2)"),
                ("updated_at", "timestamp"),
            ],
            "rows": [
                ("2024-05-01", 1, 100, 12, "119.88", "2024-05-02 01:00:00"),
                ("2024-05-01", 2, 101, 3, "73.50", "2024-05-02 01:00:00"),
                ("2024-05-02", 1, 102, 40, "200.00", "2024-05-03 01:00:00.5"),
                ("2024-05-02", 3, 100, 0, "0.00", None),
            ],
        },
    },
}


def schema_path(data_dir, schema):
    return os.path.join(data_dir, schema + ".db")


def create_schema(data_dir, schema, tables):
    """Creates (or extends) one schema: tables maps a table name to {"columns": [(name, engine
    type)], "rows": [row tuples]}. Binary values may be given as text."""
    if not re.fullmatch(r"[A-Za-z0-9_]+", schema):
        raise ValueError("schema names are letters, digits and _ only: %r" % schema)
    con = sqlite3.connect(schema_path(data_dir, schema))
    try:
        for table, table_def in tables.items():
            cols = ", ".join('"%s" %s' % (n.replace('"', '""'), declared_type(t))
                             for n, t in table_def["columns"])
            con.execute('CREATE TABLE "%s" (%s)' % (table.replace('"', '""'), cols))
            marks = ", ".join("?" for _ in table_def["columns"])
            rows = [tuple(v.encode() if t == "binary" and isinstance(v, str) else v
                          for v, (_, t) in zip(r, table_def["columns"])) for r in table_def.get("rows", [])]
            con.executemany('INSERT INTO "%s" VALUES (%s)' % (table.replace('"', '""'), marks),
                            rows)
        con.commit()
    finally:
        con.close()


def drop_schema(data_dir, schema):
    path = schema_path(data_dir, schema)
    if os.path.dirname(os.path.abspath(path)) == os.path.abspath(data_dir) and os.path.exists(path):
        os.remove(path)


def build(data_dir):
    """(Re)creates the sample schemas in data_dir, one SQLite file per schema."""
    os.makedirs(data_dir, exist_ok=True)
    for f in os.listdir(data_dir):
        if f.endswith(".db") or f.endswith(".db-journal"):
            os.remove(os.path.join(data_dir, f))
    for schema, tables in SCHEMAS.items():
        create_schema(data_dir, schema, tables)


GENERATED_COLUMNS = [("id", "bigint"), ("qty", "int"), ("price", "decimal(12,2)"),
                     ("ratio", "double"), ("name", "string"), ("flag", "boolean"),
                     ("day", "date"), ("ts", "timestamp")]
_DAYS = None


def _days():
    global _DAYS
    if _DAYS is None:
        import datetime
        base = datetime.date(2015, 1, 1)
        _DAYS = [(base + datetime.timedelta(days=k)).isoformat() for k in range(3650)]
    return _DAYS


def _generator(engine_type):
    t = engine_type.lower()
    days = _days()
    m = re.match(r"decimal\((\d+),\s*(\d+)\)", t)
    if m:
        p, sc = int(m.group(1)), int(m.group(2))
        whole, frac = 10 ** min(p - sc, 9), 10 ** sc
        if sc == 0:
            return lambda i: str(i % whole)
        fmt = "%d.%0" + str(sc) + "d"
        return lambda i: fmt % (i % whole, i % frac)
    gens = {
        "int": lambda i: str(i % 2147483647),
        "integer": lambda i: str(i % 2147483647),
        "bigint": lambda i: str(i * 1000003),
        "smallint": lambda i: str(i % 32768),
        "tinyint": lambda i: str(i % 128),
        "double": lambda i: repr(i * 0.25),
        "float": lambda i: repr((i % 1000) * 0.5),
        "real": lambda i: repr((i % 1000) * 0.5),
        "boolean": lambda i: "true" if i % 2 else "false",
        "date": lambda i: days[i % 3650],
        "timestamp": lambda i: "%s %02d:%02d:%02d" % (days[i % 3650], i % 24, i % 60,
                                                       (i * 7) % 60),
        "binary": lambda i: "b%d" % i,
        "varbinary": lambda i: "b%d" % i,
    }
    return gens.get(t, lambda i: "row-%d" % i)


def generate(columns, rows, null_every=0):
    """Result text of `rows` generated rows (numbered from 1) for columns [(name, engine type)].
    The first column is unique per row; the others repeat with a period of 1000 rows, which keeps
    a million rows quick to make. With null_every = k, every k-th row is all NULL."""
    gens = [_generator(t) for _, t in columns]
    if not gens or rows <= 0:
        return ""
    period = min(rows, 1000)
    if len(gens) > 1:
        tails = ["\t" + "\t".join(g(k) for g in gens[1:]) + "\n" for k in range(1, period + 1)]
    else:
        tails = ["\n"] * period
    firsts = list(map(gens[0], range(1, rows + 1)))
    out = [f + tails[i % period] for i, f in enumerate(firsts)]
    if null_every:
        nulls = "\t".join("\\N" for _ in columns) + "\n"
        for i in range(null_every - 1, rows, null_every):
            out[i] = nulls
    return "".join(out)


def engine_types():
    """Every engine type text used by the sample tables."""
    return sorted({t for tables in SCHEMAS.values() for table_def in tables.values()
                   for _, t in table_def["columns"]})
