// generate: the empty output tables, each made from its layout written into
// the structure table temp.dbf.
#include <span>
#include <string>

#include "converter/passes.h"
#include "runtime/lowfile.h"

namespace conv {
namespace {

// One field of a layout, written as one row of temp.dbf: its name, type letter and length.
struct FieldRow {
  const char* field_name;
  const char* field_type;
  int field_len;  // 0: left blank (the memo)
};

constexpr FieldRow kData[] = {{"data", "c", 210}, {"fieldn", "c", 3}};
constexpr FieldRow kAu[] = {{"nr", "c", 8}, {"au", "c", 80}, {"aunr", "n", 4}};
constexpr FieldRow kCs[] = {{"nr", "c", 8}, {"csnr", "n", 6}, {"cs", "c", 254}, {"country", "c", 80}};
constexpr FieldRow kCr[] = {{"nr", "c", 8}, {"cr", "c", 90}, {"journalcr", "c", 40}, {"doi", "c", 90}};
constexpr FieldRow kCore[] = {
    {"nr", "c", 8},   {"ti", "c", 254}, {"so", "c", 154},  {"la", "c", 10},  {"dt", "c", 50},
    {"ab", "m", 0},   {"sn", "c", 15},  {"pu", "c", 50},   {"tc", "n", 6},   {"bp", "c", 10},
    {"ep", "c", 10},  {"pg", "c", 3},   {"j9", "c", 40},   {"py", "c", 10},  {"pd", "c", 10},
    {"vl", "c", 10},  {"is", "c", 5},   {"ut", "c", 30},   {"rp", "c", 254}, {"de", "c", 254},
    {"nref", "n", 5}, {"wc", "c", 254}, {"sc", "c", 254},  {"id", "c", 254}, {"fu", "c", 254},
    {"fx", "c", 254}, {"pmid", "c", 20}};
constexpr FieldRow kCsau[] = {{"nr", "c", 8}, {"afnr", "n", 6}, {"csnr", "n", 6}};

// Appends one row to the selected table per field, so temp must be selected; a zero length leaves
// field_len unwritten.
void write_layout(rt::Runtime& rt, std::span<const FieldRow> layout) {
  rt::Table& temp = rt.cur();
  for (const FieldRow& row : layout) {
    temp.append();
    temp.put("field_name", row.field_name);
    temp.put("field_type", row.field_type);
    if (row.field_len > 0) temp.put("field_len", double(row.field_len));
  }
}

// The old name.dbf is erased first, then the table is made from the rows now in temp.
void make_table(rt::Runtime& rt, const std::string& name) {
  rt::ferase(name + ".dbf");
  rt.create_from(name, "temp");
}

// Reopens temp and removes its rows, so the next layout does not add to the previous one's fields.
void empty_structure_table(rt::Runtime& rt) {
  rt.use("temp");
  rt.cur().zap();
}

}  // namespace

// True when any file that generate erases or makes, core's memo file included, already exists.
bool generate_replaces_files() {
  for (const char* name : {"temp.dbf", "data.dbf", "au.dbf", "af.dbf", "em.dbf", "cs.dbf", "cr.dbf",
                           "core.dbf", "core.dbt", "csau.dbf"}) {
    if (rt::file(name)) return true;
  }
  return false;
}

// Each table follows the layout written just before it; a layout stays in temp until emptied, so
// one layout can make several tables.
void generate(rt::Runtime& rt) {
  rt::ferase("temp.dbf");
  rt.create_structure_table("temp");
  write_layout(rt, kData);
  make_table(rt, "data");

  empty_structure_table(rt);
  // One layout, made three times: au, af and em have the same fields.
  write_layout(rt, kAu);
  make_table(rt, "au");
  make_table(rt, "af");
  make_table(rt, "em");

  empty_structure_table(rt);
  write_layout(rt, kCs);
  make_table(rt, "cs");

  empty_structure_table(rt);
  write_layout(rt, kCr);
  make_table(rt, "cr");

  empty_structure_table(rt);
  write_layout(rt, kCore);
  make_table(rt, "core");

  empty_structure_table(rt);
  write_layout(rt, kCsau);
  make_table(rt, "csau");

  // temp.dbf is only needed while the tables are made.
  rt::ferase("temp.dbf");
  rt.clear_work_state();
}

}  // namespace conv
