// Set-up of the screen tests: the DOM matchers, an empty document before each test, waits for a slow machine.
import "@testing-library/jest-dom/vitest";
import { webcrypto } from "node:crypto";
import { cleanup, configure } from "@testing-library/react";
import { afterEach } from "vitest";

// The page's `crypto` has `subtle` (file digests); jsdom's has only the random numbers, and in a VM context it is the
// only `crypto` there is.
if (!globalThis.crypto.subtle) Object.defineProperty(globalThis.crypto, "subtle", { value: webcrypto.subtle });

afterEach(cleanup);
// `findBy…` and `waitFor` wait for a condition; their default second is a guess about the machine's speed.
configure({ asyncUtilTimeout: 20_000 });
