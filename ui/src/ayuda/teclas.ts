// The command key as this computer names it.

export function esMac(agenteUsuario: string): boolean {
  const ua = agenteUsuario.toLowerCase();
  return ua.includes("mac") && !ua.includes("windows");
}

/** The key names of a shortcut as shown: "Mod" becomes Cmd on a Mac and Ctrl elsewhere. */
export function teclasVisibles(teclas: readonly string[], agenteUsuario: string): string[] {
  const mod = esMac(agenteUsuario) ? "Cmd" : "Ctrl";
  return teclas.map((t) => (t === "Mod" ? mod : t));
}
