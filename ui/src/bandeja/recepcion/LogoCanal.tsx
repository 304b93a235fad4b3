// A channel's small logo, beside its name wherever channels are listed; the name itself says what it is, so the
// drawing is hidden from assistive technology.

import type { ReactNode } from "react";

const LLENOS: Record<string, ReactNode> = {
  whatsapp: (
    <>
      <path d="M12 2a10 10 0 0 0-8.6 15.1L2 22l5-1.3A10 10 0 1 0 12 2z" />
      <path
        fill="var(--color-bg-surface, #fff)"
        d="M9 7.2c.3 0 .6 0 .8.6l.8 1.9c.1.3 0 .5-.2.8l-.6.7c.8 1.5 2 2.7 3.5 3.5l.7-.6c.3-.2.5-.3.8-.2l1.9.8c.6.2.6.5.6.8 0 1.3-1.2 2.3-2.5 2.2C10.8 17.3 6.7 13.2 6.5 9.2 6.5 8 7.6 7.2 9 7.2z"
      />
    </>
  ),
  facebook: (
    <>
      <rect x="2" y="2" width="20" height="20" rx="5" />
      <path
        fill="var(--color-bg-surface, #fff)"
        d="M13.3 22v-7.2h2.4l.4-2.8h-2.8v-1.8c0-.8.3-1.4 1.4-1.4h1.5V6.3c-.3 0-1.1-.1-2.1-.1-2.1 0-3.6 1.3-3.6 3.7V12H8.1v2.8h2.4V22z"
      />
    </>
  ),
  instagram: (
    <>
      <rect x="2" y="2" width="20" height="20" rx="6" />
      <circle cx="12" cy="12" r="4.2" fill="none" stroke="var(--color-bg-surface, #fff)" strokeWidth="2" />
      <circle cx="17.3" cy="6.7" r="1.3" fill="var(--color-bg-surface, #fff)" />
    </>
  ),
  tiktok: (
    <path d="M13.5 2h3a4.5 4.5 0 0 0 4.5 4.5v3.2a7.6 7.6 0 0 1-4.5-1.5V15a6.5 6.5 0 1 1-6.5-6.5v3.3a3.2 3.2 0 1 0 3.5 3.2z" />
  ),
};

/** The logo of `canal`, or nothing for a channel without one. */
export function LogoCanal({ canal }: { readonly canal: string }) {
  if (canal === "web") {
    return (
      <svg
        className="logo-canal"
        data-canal="web"
        width={30}
        height={30}
        viewBox="0 0 24 24"
        aria-hidden="true"
        fill="none"
        stroke="currentColor"
        strokeWidth={1.6}
      >
        <circle cx="12" cy="12" r="9.5" />
        <ellipse cx="12" cy="12" rx="4" ry="9.5" />
        <path d="M2.5 12h19M4 7h16M4 17h16" />
      </svg>
    );
  }
  const dibujo = LLENOS[canal];
  if (!dibujo) return null;
  return (
    <svg
      className="logo-canal"
      data-canal={canal}
      width={30}
      height={30}
      viewBox="0 0 24 24"
      aria-hidden="true"
      fill={`var(--color-canal-${canal}, currentColor)`}
    >
      {dibujo}
    </svg>
  );
}
