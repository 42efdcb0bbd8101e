// A file compiled with vector flags that makes the mistake the vector-object
// check looks for: an inline function it emits out of line (a weak symbol)
// that a portable file could share. The CTest test vector_objects.fixture
// expects check_vector_objects.py to name it.
namespace kestrel::fixture {

[[gnu::noinline]] inline int fixture_twice(int x) {
  return 2 * x;
}

int fixture_use(int x) {
  return fixture_twice(x) + 1;
}

}  // namespace kestrel::fixture
