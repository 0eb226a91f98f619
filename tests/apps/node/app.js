// What a node application does with the driver through the odbc package: connect, a query with
// parameters, a transaction, tables, columns and an error. Prints one JSON object.
'use strict';
const odbc = require('odbc');

async function main() {
  const connection = await odbc.connect(process.argv[2]);
  const out = {};
  try {
    const rows = await connection.query(
      'SELECT id, name FROM default.customers WHERE id <= ? AND name <> ? ORDER BY id', [3, "O'Brien"]);
    out.rows = rows.map((r) => [Number(r.id), r.name]);
    out.columns = rows.columns.map((c) => c.name);

    await connection.beginTransaction();
    const count = await connection.query('SELECT count(*) AS n FROM default.orders');
    out.orderCount = Number(count[0].n);
    await connection.commit();

    const tables = await connection.tables(null, 'default', null, 'TABLE');
    out.tables = tables.map((t) => t.TABLE_NAME).sort();
    const columns = await connection.columns(null, 'default', 'customers', null);
    out.customerColumns = columns.map((c) => c.COLUMN_NAME);

    try {
      await connection.query('SELECT nothing FROM no_such_table');
      out.error = null;
    } catch (e) {
      out.error = (e.odbcErrors || []).map((x) => ({ state: x.state, message: x.message }));
    }
  } finally {
    await connection.close();
  }
  process.stdout.write(JSON.stringify(out) + '\n');
}

main().catch((e) => {
  process.stderr.write(String(e && e.stack ? e.stack : e) + '\n' + JSON.stringify(e && e.odbcErrors) + '\n');
  process.exit(1);
});
