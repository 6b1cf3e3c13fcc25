// The globals of the QuickJS runtime that the generated guest modules touch:
// none. QuickJS has no TextEncoder (nor any other DOM name); the generated
// UTF-8 encoder declares it in its own module as possibly absent and falls
// back to its own loop. Everything else reaches the guest through the
// loader's bridge object, which the generated code takes as `any`.
export {};
