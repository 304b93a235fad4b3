// Set-up of the screen tests: the DOM matchers, an empty document before each test, waits for a slow machine.
import "@testing-library/jest-dom/vitest";
import { cleanup, configure } from "@testing-library/react";
import { afterEach } from "vitest";

afterEach(cleanup);
// `findBy…` and `waitFor` wait for a condition; their default second is a guess about the machine's speed.
configure({ asyncUtilTimeout: 20_000 });
