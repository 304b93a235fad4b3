// Set-up of the screen tests: the DOM matchers, an empty document before each test, waits for a slow machine.
import "@testing-library/jest-dom/vitest";
import { webcrypto } from "node:crypto";
import { cleanup, configure } from "@testing-library/react";
import { afterEach } from "vitest";

// The page's `crypto` has `subtle` (file digests); jsdom's has only the random numbers, and in a VM context it is the
// only `crypto` there is.
if (!globalThis.crypto.subtle) Object.defineProperty(globalThis.crypto, "subtle", { value: webcrypto.subtle });

afterEach(() => {
  // React remembers a pressed mouse button until it sees the button released, and while it is held it ignores
  // selection changes (the caret the composer follows): a test that pressed outside a dialog releases it here.
  for (const raiz of Array.from(document.body.children)) {
    raiz.dispatchEvent(new MouseEvent("mouseup", { bubbles: true }));
  }
  cleanup();
});
// `findBy…` and `waitFor` wait for a condition; their default second is a guess about the machine's speed.
configure({ asyncUtilTimeout: 20_000 });

// The files of a worker share its document (vite.config.ts); each file starts with what a fresh page has: an empty
// document and storage, the first address.
localStorage.clear();
sessionStorage.clear();
(document.activeElement as HTMLElement | null)?.blur();
document.head.innerHTML = "";
document.body.innerHTML = "";
for (const atributo of Array.from(document.documentElement.attributes)) {
  document.documentElement.removeAttribute(atributo.name);
}
history.replaceState(null, "", "/");
