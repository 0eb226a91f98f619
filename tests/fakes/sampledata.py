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


def build(data_dir):
    """(Re)creates the sample schemas in data_dir, one SQLite file per schema."""
    os.makedirs(data_dir, exist_ok=True)
    for f in os.listdir(data_dir):
        if f.endswith(".db") or f.endswith(".db-journal"):
            os.remove(os.path.join(data_dir, f))
    for schema, tables in SCHEMAS.items():
        con = sqlite3.connect(schema_path(data_dir, schema))
        try:
            for table, spec in tables.items():
                cols = ", ".join('"%s" %s' % (n, declared_type(t)) for n, t in spec["columns"])
                con.execute('CREATE TABLE "%s" (%s)' % (table, cols))
                marks = ", ".join("?" for _ in spec["columns"])
                con.executemany('INSERT INTO "%s" VALUES (%s)' % (table, marks), spec["rows"])
            con.commit()
        finally:
            con.close()


def engine_types():
    """Every engine type text used by the sample tables."""
    return sorted({t for tables in SCHEMAS.values() for spec in tables.values()
                   for _, t in spec["columns"]})
