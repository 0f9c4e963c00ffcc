// SHA-256 of every SKILL.md Vantaro has shipped, oldest first. A file at the
// install target that matches none of them is the user's and is kept.
// Add the new digest whenever resources/skill/vantaro/SKILL.md changes.
export const SHIPPED_SKILL_SHA256: readonly string[] = [
  "b224f9e256baa86347e760a1c43c90b7497609b101778f110ae86c3142ee9031",
  "e481b5aa789fa17c4024fdce3cbd15d164dd407ba0bbfea9517a621466d5f93e",
  "03270636c439f081c8051def2465aa1be35d478a59609ae335e869aa4d4a0491",
];
