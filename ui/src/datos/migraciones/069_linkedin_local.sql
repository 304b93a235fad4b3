-- The LinkedIn post writer's local data.

-- up

CREATE TABLE dulvo_linkedin_local (
  scope TEXT NOT NULL CHECK (length(scope) > 0),
  clase TEXT NOT NULL CHECK (clase IN ('pagina', 'cursor', 'comentario', 'respuesta', 'hilo', 'publicacion', 'estado')),
  clave TEXT NOT NULL CHECK (length(clave) > 0),
  datos TEXT NOT NULL CHECK (json_valid(datos) AND json_type(datos) = 'object'),
  updated_at TEXT NOT NULL,
  PRIMARY KEY (scope, clase, clave)
)

-- down

DROP TABLE dulvo_linkedin_local
