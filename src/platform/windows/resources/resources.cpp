// The program's resources in a module of their own; it holds no code.
