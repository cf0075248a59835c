// Test plug-in "noentry": a loadable library that exports neither entry point.
