-- Role marks in stored summaries change from "- [negocio] " and "- [persona] " to "- (negocio) " and
-- "- (persona) " at the start of every line. A data correction only: there is nothing to undo.

-- up

UPDATE dulvo_contexto_resumen
SET resumen = substr(
  replace(
    replace(char(10) || resumen, char(10) || '- [negocio] ', char(10) || '- (negocio) '),
    char(10) || '- [persona] ', char(10) || '- (persona) '),
  2)
WHERE instr(char(10) || resumen, char(10) || '- [negocio] ') > 0
   OR instr(char(10) || resumen, char(10) || '- [persona] ') > 0

-- down
