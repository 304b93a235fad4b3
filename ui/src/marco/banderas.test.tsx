import { render } from "@testing-library/react";
import { describe, expect, it } from "vitest";

import { Bandera } from "./banderas";

const dibujo = (idioma: "es" | "en") => render(<Bandera idioma={idioma} />).container.innerHTML;

describe("the language flags", () => {
  it("draw English with its crosses, never as the striped flag that Spanish uses", () => {
    const es = dibujo("es");
    const en = dibujo("en");
    expect(en).not.toBe(es);
    expect(en).toContain("data-cruces");
    expect(es).not.toContain("data-cruces");
  });
});
