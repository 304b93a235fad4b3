// Set-up of every test file that shares its worker with others (vite.config.ts): it starts with its own modules and
// with no timers faked, no spies and no stubbed globals left by the file before it.
import { vi } from "vitest";

vi.resetModules();
vi.useRealTimers();
vi.restoreAllMocks();
vi.unstubAllGlobals();
