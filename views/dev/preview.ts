// Preview entry: the real page, then the fixture named in the location hash.
import "../src/main";
import { fixture } from "./fixtures";

window.varkestoView.apply(fixture(decodeURIComponent(location.hash.slice(1))));
