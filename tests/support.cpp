// Shared test support lives in tests/fakes; this unit keeps the library non-empty.
namespace tellvane_test {
int support_anchor = 0;
}
