import { newPost } from "../compose/post";
import type { Post } from "../publish";

// An empty note unless the test says otherwise.
export function testPost(over: Partial<Post> = {}): Post {
  return { ...newPost(over.kind), ...over };
}
