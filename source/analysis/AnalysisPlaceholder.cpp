namespace phasewell { int analysisPlaceholder() { return 0; } }
