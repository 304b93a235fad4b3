// The interface reaches the core only through named commands, sent by one function whose type is declared here,
// so that the shell's bridge, a test bridge over HTTP or a test fake can stand behind it.

/** A JSON value as a command argument or answer carries it. */
export type ValorJson =
  string | number | boolean | null | readonly ValorJson[] | { readonly [clave: string]: ValorJson };

export type ArgumentosComando = { readonly [clave: string]: ValorJson | undefined };

/**
 * Sends one command to the core and yields its answer.
 * A failure of the command rejects with the core's failure text, as a string or as an `Error` whose message is
 * that text. Keys whose value is `undefined` are not sent.
 */
export type Invocar = (comando: string, args?: ArgumentosComando) => Promise<unknown>;

/** The text of a failure: the message of an error object, otherwise the value turned into text. */
export function textoDeFallo(fallo: unknown): string {
  return fallo instanceof Error ? fallo.message : String(fallo);
}

/**
 * Sends a command whose request is a raw binary body instead of JSON arguments. The shell's bridge posts bytes as
 * they are; the command function's type speaks of JSON arguments only, so the one crossing is made here.
 */
export function invocarCrudo(invocar: Invocar, comando: string, cuerpo: Uint8Array): Promise<unknown> {
  return invocar(comando, cuerpo as unknown as ArgumentosComando);
}
