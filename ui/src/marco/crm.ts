// A request of the companion CRM to open a conversation in the inbox.

export interface PedidoCrm {
  readonly canal: string;
  readonly conversacionId: string;
  /** Grows with each request, so that asking twice for the same conversation is seen twice. */
  readonly n: number;
}

/** The request an event's payload makes, or null when it names no conversation. */
export function pedidoCrm(carga: unknown, n: number): PedidoCrm | null {
  const c = carga !== null && typeof carga === "object" ? (carga as Record<string, unknown>) : {};
  const conversacionId = typeof c["conversacionId"] === "string" ? c["conversacionId"] : "";
  if (conversacionId === "") return null;
  return { canal: typeof c["canal"] === "string" ? c["canal"] : "whatsapp", conversacionId, n };
}
