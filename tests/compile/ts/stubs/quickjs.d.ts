// The globals of the QuickJS runtime that the generated guest modules touch.
// QuickJS has no TextEncoder; the generated UTF-8 encoder probes for one with
// `typeof` and falls back to its own loop, so it is declared as possibly
// absent. Everything else reaches the guest through the loader's bridge
// object, which the generated code takes as `any`.

declare var TextEncoder:
    | undefined
    | {
          new (): { encode(input?: string): Uint8Array };
      };
