#pragma once
// The built-in Russian texts of the text table.

namespace kestrova {

class TConstList;

// Sets every built-in row with its Russian text (the table's Count becomes 3,090).
void RegConst(TConstList& aList);
// Number of built-in rows (182).
int BuiltInTextCount();

} // namespace kestrova
