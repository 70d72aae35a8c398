// The application module is the union of the static libraries under app/; this unit only gives
// the shared library a source of its own.
