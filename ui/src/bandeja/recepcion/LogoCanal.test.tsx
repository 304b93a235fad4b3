import { render } from "@testing-library/react";
import { describe, expect, it } from "vitest";

import { LogoCanal } from "./LogoCanal";

describe("the channel logo", () => {
  it.each([
    { canal: "web", relleno: "none" },
    { canal: "whatsapp", relleno: "var(--color-canal-whatsapp, currentColor)" },
    { canal: "facebook", relleno: "var(--color-canal-facebook, currentColor)" },
    { canal: "instagram", relleno: "var(--color-canal-instagram, currentColor)" },
    { canal: "tiktok", relleno: "var(--color-canal-tiktok, currentColor)" },
  ])("draws $canal at 30 px, hidden from assistive technology", ({ canal, relleno }) => {
    const { container } = render(<LogoCanal canal={canal} />);
    const svg = container.querySelector("svg")!;
    expect([svg.getAttribute("width"), svg.getAttribute("height"), svg.getAttribute("viewBox")]).toEqual([
      "30",
      "30",
      "0 0 24 24",
    ]);
    expect(svg.getAttribute("aria-hidden")).toBe("true");
    expect(svg.getAttribute("fill")).toBe(relleno);
    expect(svg.childElementCount).toBeGreaterThan(0);
  });

  it.each(["linkedin", "", "WhatsApp"])("draws nothing for %j", (canal) => {
    const { container } = render(<LogoCanal canal={canal} />);
    expect(container.innerHTML).toBe("");
  });
});
