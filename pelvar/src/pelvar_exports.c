/* Nothing of its own: the shared library is pelvar_core with only the pelvar_* symbols exported. */
