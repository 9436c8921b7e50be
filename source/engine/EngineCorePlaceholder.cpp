namespace phasewell { int engineCorePlaceholder() { return 0; } }
