/*
 * Expands the header's field lists into constant arrays and, for each structure, a PE32 and a
 * PE32+ table pointing at them.
 */
#include "pe_tables.h"

namespace pe {

// Each table's fields, PE32 form and PE32+ form, in the order of the file.
#define PE_DEF_X(n, o, s) {#n, o, s, &Cur::n},
#define PE_DEF_W32(n, o32, s32, o64, s64) {#n, o32, s32, &Cur::n},
// A field PE32+ lacks stays listed with size 0, as BaseOfData does (24, 4 becomes 0, 0), so both
// forms keep equal counts.
#define PE_DEF_W64(n, o32, s32, o64, s64) {#n, o64, s64, &Cur::n},
#define PE_DEF_A(n, o, s, path) {#n, o, s, &Cur::n},
// The field macros reach the structure through Cur; a namespace per structure keeps Cur, f32 and
// f64 from clashing.
#define PE_DEFINE(LIST, S, C32, C64, size32, size64)                                             \
    namespace S##Fields {                                                                        \
    using Cur = S;                                                                               \
    const FieldDef<Cur> f32[] = {LIST(PE_DEF_X, PE_DEF_W32, PE_DEF_A)};                      \
    const FieldDef<Cur> f64[] = {LIST(PE_DEF_X, PE_DEF_W64, PE_DEF_A)};                      \
    }                                                                                            \
    const Table<S> k##S##32 = {#C32, S##Fields::f32, unsigned(sizeof S##Fields::f32 / sizeof S##Fields::f32[0]), size32}; \
    const Table<S> k##S##64 = {#C64, S##Fields::f64, unsigned(sizeof S##Fields::f64 / sizeof S##Fields::f64[0]), size64};
// The header's extern declarations give these const tables external linkage.
PE_ALL_TABLES(PE_DEFINE)

}  // namespace pe
