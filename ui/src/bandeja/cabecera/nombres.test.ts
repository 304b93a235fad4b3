import { describe, expect, it } from "vitest";

import { inicialDe, nombreVisible, telefonoDe } from "./nombres";

describe("contact naming", () => {
  it.each([
    { caso: "digits of the number", tel: "+54 9 11-2345", jid: "x@s.whatsapp.net", esperado: "+549112345" },
    { caso: "a device suffix on the address", tel: null, jid: "5491122:7@S.WhatsApp.net", esperado: "+5491122" },
    { caso: "a group address", tel: "", jid: "1203@g.us", esperado: null },
    { caso: "an address that is not all digits", tel: null, jid: "54a9@s.whatsapp.net", esperado: null },
  ])("the phone from $caso", ({ tel, jid, esperado }) => {
    expect(telefonoDe(tel, jid)).toBe(esperado);
  });

  it("names a blank contact by its phone and gives initials", () => {
    expect(nombreVisible("   ", "5491122:3@s.whatsapp.net", null)).toBe("+5491122");
    expect(nombreVisible(" Ana ", null, "1")).toBe("Ana");
    expect(inicialDe("  ñandú")).toBe("Ñ");
    expect(inicialDe("+54")).toBe("5");
    expect(inicialDe("—")).toBe("?");
  });
});
