// The schema's migrations, bundled from the shared .sql files.

import { listaDesdeArchivos } from "./listaMigraciones";
import type { MigracionDeclarada } from "./migrar";

const archivos = import.meta.glob<string>("./migraciones/*.sql", { query: "?raw", import: "default", eager: true });

export const MIGRACIONES: readonly MigracionDeclarada[] = listaDesdeArchivos(archivos);
